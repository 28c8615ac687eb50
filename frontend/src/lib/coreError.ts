import type { CoreErrorForm } from './wire';

/** Every failed call to the back end rejects with one of these; callers branch on `code`. */
export class CoreError extends Error implements CoreErrorForm {
  override name = 'CoreError';
  code: string;
  detail: string | null;

  constructor(code: string, message: string, detail?: string | null) {
    super(message);
    this.code = code;
    this.detail = detail ?? null;
  }

  /** Made field by field from a value with the error shape. */
  static from(value: { code: string; message: string; detail?: unknown }): CoreError {
    return new CoreError(value.code, value.message, typeof value.detail === 'string' ? value.detail : null);
  }
}

export function hasErrorShape(value: unknown): value is { code: string; message: string; detail?: unknown } {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as { code?: unknown }).code === 'string' &&
    typeof (value as { message?: unknown }).message === 'string'
  );
}

export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message || String(failure);
  if (typeof failure === 'string') return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

/** A failure the page detected itself, with the operation's own message. */
export function ioError(message: string, failure?: unknown): CoreError {
  return new CoreError('io', message, failure === undefined ? null : failureText(failure));
}

export function isCoreError(e: unknown, code?: string): e is CoreError {
  return e instanceof CoreError && (code === undefined || e.code === code);
}
